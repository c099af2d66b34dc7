// glialink's --chunked-task over the passes (and the last step) of
// tests/support/fake_chunked_passes.hpp, for the
// tests of glialink-batch's chunked commands (as $GLIALINK).
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "driver/chunked_task_command.hpp"
#include "tests/support/fake_chunked_passes.hpp"

int main(int argc, char* argv[]) {
  const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
  if (argc < 2 || std::string(argv[1]) != "--chunked-task") {
    std::cerr << "fake glialink: only --chunked-task\n";
    return 2;
  }
  if (glia::chunked::IsFinishStep(words)) {
    try {
      glia::testing_support::FakeFinish(words[0]);
      return 0;
    } catch (const std::exception& error) {
      std::cerr << "glialink: " << error.what() << "\n";
      return 1;
    }
  }
  return glia::chunked::ChunkedTaskCommand(words, glia::testing_support::FakePasses, std::cout,
                                           std::cerr);
}
