/*
 * Takes a copy of an identifier's values from the runtime and can later write that copy back after
 * emptying the identifier. The constructor reads every tuple and value once. Numeric identifiers
 * with a dimension above zero go through batched multi reads into flat arrays. Text identifiers
 * and scalars go through the handler's cell-by-cell iteration. restore empties the identifier and
 * writes the copy back along the same two paths, reporting runtime refusals as returned text.
 * restore_all runs restore over many copies and joins their failures.
 */
#include "velto_api_py/saved_values.h"

#include <algorithm>
#include <stdexcept>

SavedValues::SavedValues(const std::wstring& identifier) : m_identifier(identifier) {
    VeltoIOHandler<> reader(identifier);
    // A handle of 0 means the identifier could not be opened, so the copy is refused before
    // anything is read.
    if (reader.GetHandle() == 0) ThrowVeltoFailure(L"opening " + identifier + L" to keep a copy of its values");
    m_dimension = reader.Dimension();
    m_text = reader.StorageType() == VeltoStorageType::String;
    if (!m_text && m_dimension > 0) {
        // Numbers straight from the runtime's multi read into the copy, a batch
        // at a time, into room taken once for the values the runtime counts.
        constexpr int kBatch = 1 << 16;
        iVeltoW* velto = getVelto();
        CheckVelto(velto->ValueResetHandle(reader.GetHandle()), L"preparing to copy " + identifier);
        int held = 0;
        CheckVelto(velto->ValueCard(reader.GetHandle(), &held), L"counting the values of " + identifier);
        // Reserves the counted values plus one batch, because each loop step grows the arrays by a
        // full batch before it knows how many values arrive. With held 100000 and dimension 2, the
        // tuples get room for 231072 ints, so the last step does not reallocate. A negative count
        // is taken as zero.
        m_tuples.reserve((static_cast<size_t>(std::max(held, 0)) + kBatch) * m_dimension);
        m_values.reserve(static_cast<size_t>(std::max(held, 0)) + kBatch);
        for (;;) {
            // NextVeltoValues may write up to kBatch rows at offset m_count, so the arrays must
            // already be that long; the unused tail is trimmed after the loop.
            m_tuples.resize((m_count + kBatch) * m_dimension);
            m_values.resize(m_count + kBatch);
            const int n = NextVeltoValues(reader.GetHandle(), kBatch, m_tuples.data() + m_count * m_dimension,
                                          &m_values[m_count].VeltoVal, L"copying " + identifier);
            // A read that returns no values ends the copy.
            if (n == 0) break;
            m_count += static_cast<size_t>(n);
        }
        m_tuples.resize(m_count * m_dimension);
        m_values.resize(m_count);
        return;
    }
    VeltoVariant& value = reader.Value();
    while (reader.ValueNext(value)) {
        m_tuples.insert(m_tuples.end(), value.tuple(), value.tuple() + m_dimension);
        if (m_text)
            m_textEnds.push_back(m_texts.append(value.asString()).size());
        else
            m_values.push_back(value.val);
        ++m_count;
        // With dimension 0 there is a single scalar value, so one pass is enough.
        if (m_dimension == 0) break;
    }
    // An error recorded by the iteration turns the whole copy into an exception.
    if (!reader.ErrorMessage().empty())
        throw std::runtime_error("Cannot keep a copy of the values before replacing them: " +
                                 ___convert(reader.ErrorMessage()));
}

std::wstring SavedValues::restore() const {
    VeltoIOHandler<> writer(m_identifier);
    // The identifier must report an empty state of exactly 1 before anything is written back;
    // otherwise the handler's error text is returned.
    if (writer.GetHandle() == 0 || writer.Empty() != 1) {
        writer.ReadVeltoError();
        return m_identifier + L": cannot be emptied: " + writer.ErrorMessage();
    }
    if (!m_text && m_dimension > 0) {
        // Numbers straight from the copy, in calls of up to kBatch values; a
        // batch the runtime refuses does not keep the others from going back.
        constexpr size_t kBatch = size_t{1} << 16;
        std::wstring failure;
        // For 150000 values this makes calls of 65536, 65536 and 18928.
        for (size_t first = 0; first < m_count; first += kBatch) {
            const int n = static_cast<int>(std::min(kBatch, m_count - first));
            // Only the first refused batch's message is kept; later batches are still sent.
            if (!writer.AssignMulti(n, const_cast<int*>(m_tuples.data() + first * m_dimension),
                                    const_cast<VeltoValue*>(&m_values[first].VeltoVal)) &&
                failure.empty())
                failure = writer.ErrorMessage();
        }
        return failure;
    }
    size_t textStart = 0;
    // At least one int, so tuple.data() has storage even for a scalar.
    std::vector<int> tuple(std::max<size_t>(m_dimension, 1), 0);
    for (size_t i = 0; i < m_count; ++i) {
        std::copy_n(m_tuples.begin() + static_cast<std::ptrdiff_t>(i * m_dimension), m_dimension, tuple.begin());
        VeltoValueExt value{};
        if (m_text) {
            value.VeltoVal.String.buf = const_cast<wchar_t*>(m_texts.data()) + textStart;
            value.VeltoVal.String.Length = static_cast<int>(m_textEnds[i] - textStart);
            // Moves the start to this text's end, which is where the next text begins.
            textStart = m_textEnds[i];
        } else {
            value = m_values[i];
        }
        writer.ValueAssign(tuple.data(), value, true);
    }
    writer.Commit();
    // An empty message after the commit means the copy went back.
    return writer.ErrorMessage();
}

// Every copy is attempted even after earlier ones fail. Exceptions become text prefixed with the
// identifier, and all failures are joined with "; ".
std::wstring SavedValues::restore_all(const std::vector<SavedValues>& copies) {
    std::wstring failures;
    for (const SavedValues& copy : copies) {
        std::wstring failed;
        try {
            failed = copy.restore();
        } catch (const std::exception& e) {
            failed =
                copy.m_identifier + L": " + veltoifc_2_21::utf::to_wide(e.what(), veltoifc_2_21::utf::Policy::Lenient);
        }
        if (!failed.empty()) failures += (failures.empty() ? L"" : L"; ") + failed;
    }
    return failures;
}
