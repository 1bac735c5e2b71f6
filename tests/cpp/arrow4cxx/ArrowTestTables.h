// Columns and tables for the arrow4cxx tests, built with Arrow's own builders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/array/builder_base.h>
#include <arrow/builder.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/decimal.h>
#include <gtest/gtest.h>

namespace arrow4cxx::testing {

// The value a builder of ArrowT appends.
template <class ArrowT>
struct CellOf {
  using type = typename arrow::TypeTraits<ArrowT>::CType;
};
template <>
struct CellOf<arrow::StringType> {
  using type = std::string;
};
template <>
struct CellOf<arrow::LargeStringType> {
  using type = std::string;
};
template <>
struct CellOf<arrow::Decimal128Type> {
  using type = arrow::Decimal128;
};
template <class ArrowT>
using Cells = std::vector<std::optional<typename CellOf<ArrowT>::type>>;

// One chunk of `type` holding `cells` (std::nullopt for a null).
template <class ArrowT>
std::shared_ptr<arrow::Array> chunkOf(const std::shared_ptr<arrow::DataType>& type,
                                      const Cells<ArrowT>& cells) {
  std::unique_ptr<arrow::ArrayBuilder> base = arrow::MakeBuilder(type).ValueOrDie();
  auto& builder = static_cast<typename arrow::TypeTraits<ArrowT>::BuilderType&>(*base);
  for (const auto& cell : cells) {
    const arrow::Status status = cell ? builder.Append(*cell) : builder.AppendNull();
    EXPECT_TRUE(status.ok()) << status.ToString();
  }
  return builder.Finish().ValueOrDie();
}

// A table of one column "c" made of the given chunks.
inline std::shared_ptr<arrow::Table> tableOf(const std::shared_ptr<arrow::DataType>& type,
                                             arrow::ArrayVector chunks) {
  auto column = std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
  return arrow::Table::Make(arrow::schema({arrow::field("c", type)}), {column});
}

// A table of one column "c" whose chunks hold the given cells.
template <class ArrowT>
std::shared_ptr<arrow::Table> tableOf(const std::shared_ptr<arrow::DataType>& type,
                                      const std::vector<Cells<ArrowT>>& chunks) {
  arrow::ArrayVector arrays;
  for (const auto& cells : chunks) arrays.push_back(chunkOf<ArrowT>(type, cells));
  return tableOf(type, std::move(arrays));
}

}  // namespace arrow4cxx::testing
