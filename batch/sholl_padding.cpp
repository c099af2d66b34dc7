#include "batch/sholl_padding.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>

#include "batch/gather.hpp"
#include "morphology/tree_metrics.hpp"
#include "platform/system/number_format.hpp"

namespace glia::sholl_padding {
namespace {

double Radius(const std::string& record, const std::string& file) {
  const std::vector<std::string> fields = batch_gather::CsvFields(record);
  double radius = 0.0;
  if (fields.size() == 3) {
    const std::string& text = fields[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), radius);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return radius;
  }
  throw std::runtime_error(file + ": the row '" + record +
                           "' is not a soma uid, a radius and a number of intersections");
}

}  // namespace

double LargestRadius(const std::string& sholl_csv, const std::string& file) {
  const std::vector<std::string> records = batch_gather::CsvRecords(sholl_csv);
  double largest = 0.0;
  for (std::size_t i = 1; i < records.size(); ++i)
    largest = std::max(largest, Radius(records[i], file));
  return largest;
}

std::vector<std::string> Padded(const std::string& sholl_csv,
                                const std::vector<std::string>& soma_uids, double step,
                                double largest_radius, const std::string& file) {
  const std::vector<std::string> records = batch_gather::CsvRecords(sholl_csv);
  if (records.empty()) return records;
  std::map<std::string, std::vector<const std::string*>> rows;
  std::vector<std::string> order;
  for (std::size_t i = 1; i < records.size(); ++i) {
    static_cast<void>(Radius(records[i], file));
    const std::string uid = batch_gather::CsvFields(records[i]).front();
    if (!rows.contains(uid)) order.push_back(uid);
    rows[uid].push_back(&records[i]);
  }
  const std::int64_t radii = tree_metrics::LargestMultipleAtMost(largest_radius, step);
  std::vector<std::string> padded{records.front()};
  for (const std::string& uid : soma_uids) {
    const auto& own = rows[uid];
    for (const std::string* row : own) padded.push_back(*row);
    for (auto k = static_cast<std::int64_t>(own.size()) + 1; k <= radii; ++k)
      padded.push_back(uid + "," + ShortestDecimal(double(k) * step) + ",0");
  }
  for (const std::string& uid : order)
    if (std::ranges::find(soma_uids, uid) == soma_uids.end())
      for (const std::string* row : rows[uid]) padded.push_back(*row);
  return padded;
}

}  // namespace glia::sholl_padding
