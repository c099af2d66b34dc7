// Sholl profiles of several volumes on common radii: every soma of every volume gets a row for
// each radius up to the batch's largest, with 0 intersections past its own profile, so that
// a mean over the rows of one radius is a mean over every cell of the batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glia::sholl_padding {

// The largest radius of a volume's sholl.csv text, 0 when it has no row. Throws as Padded.
[[nodiscard]] double LargestRadius(const std::string& sholl_csv, const std::string& file);

// The records (header first) of a volume's sholl.csv text with, for each soma of `soma_uids`
// (in their order), its rows as they are and then one row of 0 intersections for each radius
// k x `step` past its last, up to `largest_radius`. Rows of a soma the list lacks follow as
// they are. Throws std::runtime_error, naming `file`, for a row that is not a soma uid, a
// radius and a count.
[[nodiscard]] std::vector<std::string> Padded(const std::string& sholl_csv,
                                              const std::vector<std::string>& soma_uids,
                                              double step, double largest_radius,
                                              const std::string& file);

}  // namespace glia::sholl_padding
