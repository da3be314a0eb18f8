#pragma once
// The desktop application: builds the window and web view, serves the page and its commands, and
// runs the event loop. Answers the process's exit code.

namespace fennow::shell {

[[nodiscard]] int run(int argc, char** argv);

}  // namespace fennow::shell
