#include "tests/support/serve_process.h"

#include <gtest/gtest.h>

namespace {
const std::string kSim = DEED_BUILD_DIR "/lordsim";

// "TRANSPORT on ADDRESS port N" in the start line.
int PortOf(const std::string& log, const std::string& transport) {
  std::size_t at = log.find(transport + " on ");
  if (at != std::string::npos) at = log.find(" port ", at);
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + 6));
}
}  // namespace

ServeProcess::ServeProcess(int nodes, const std::string& deedcr, const std::vector<std::string>& options) {
  PtyProcess init({kSim, "init", dir.path()}, dir.path());
  EXPECT_EQ(init.Wait(), 0) << init.errors();
  std::vector<std::string> argv{kSim, "serve", dir.path(), "--port", "0", "--nodes", std::to_string(nodes)};
  if (!deedcr.empty()) argv.insert(argv.end(), {"--deedcr", deedcr});
  argv.insert(argv.end(), options.begin(), options.end());
  process = std::make_unique<PtyProcess>(argv, "/");
  if (!process->WaitFor("nodes 1 to")) {
    ADD_FAILURE() << process->output() << process->errors();
    return;
  }
  port = PortOf(process->output(), "telnet");
  rloginPort = PortOf(process->output(), "rlogin");
}
