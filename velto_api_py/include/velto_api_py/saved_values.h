// A copy of the values an identifier holds, taken before a replace empties it
// and written back when the replace has to be given up: the one mechanism that
// makes a replace atomic, for single values and whole tables alike.
#pragma once

#include <string>
#include <vector>

#include "velto-api-wrapper/VeltoIOHandler.h"

class SavedValues {
public:
    // Reads every value of `identifier`; throws std::runtime_error when the
    // runtime cannot deliver them (nothing has changed then).
    explicit SavedValues(const std::wstring& identifier);

    // Empties the identifier and writes the copy back; an error message, empty
    // when everything was restored.
    std::wstring restore() const;

    // Restores the copies while another error is on its way out: what could not
    // be restored, "; "-separated (empty when everything went back), for the
    // caller to add to that error.
    static std::wstring restore_all(const std::vector<SavedValues>& copies);

private:
    std::wstring m_identifier;
    size_t m_dimension = 0;
    bool m_text = false;
    size_t m_count = 0;
    std::vector<int> m_tuples;
    std::vector<VeltoValueExt> m_values;
    std::wstring m_texts;
    std::vector<size_t> m_textEnds;  // end of text i in m_texts
};
