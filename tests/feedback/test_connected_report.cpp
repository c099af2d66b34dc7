#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "feedback/feedback.hpp"

namespace glia::feedback {
namespace {

// Records with the given uids in the given order, attached where `attached` says.
ExtensionList Records(const std::vector<std::int64_t>& uids, const std::vector<bool>& attached) {
  ExtensionList records;
  for (std::size_t k = 0; k < uids.size(); ++k) {
    auto record = std::make_unique<Extension>();
    record->uid = uids[k];
    if (attached[k]) record->soma_uid = 1;
    records.push_back(std::move(record));
  }
  return records;
}

TEST(PrintConnectedExtensions, CountsAndTupleLikeUids) {
  struct Case {
    std::vector<std::int64_t> uids;
    std::vector<bool> attached;
    const char* report;
  } cases[] = {
      {{}, {}, "    Connected Ext = 0/0\n    ()\n"},
      {{1, 2}, {false, false}, "    Connected Ext = 0/2\n    ()\n"},
      {{4, 5, 6}, {false, true, false}, "    Connected Ext = 1/3\n    (5,)\n"},
      {{3, 7, 9, 12}, {true, true, false, true}, "    Connected Ext = 3/4\n    (3, 7, 12)\n"},
      // The order of the sequence, whatever the order of attachment.
      {{12, 3}, {true, true}, "    Connected Ext = 2/2\n    (12, 3)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    PrintConnectedExtensions(Records(c.uids, c.attached), out);
    EXPECT_EQ(out.str(), c.report);
  }
}

}  // namespace
}  // namespace glia::feedback
