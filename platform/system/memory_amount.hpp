// Memory amounts as settings write them: bytes, or a number with K, M, G or T for KiB, MiB,
// GiB and TiB ("2G", "512M", "1.5G", "1048576"); a B or iB may follow the letter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glia {

// The bytes of `text`, at most the largest 64-bit integer; absent when the text is not such
// an amount (empty, negative, a space before, between or after, another unit).
[[nodiscard]] std::optional<std::int64_t> MemoryAmount(const std::string& text);

}  // namespace glia
