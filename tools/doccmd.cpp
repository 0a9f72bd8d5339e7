// doccmd IN|new OUT STEP...
// doccmd --list
//
// Runs document operations on a document file, or on a new empty document, and writes
// the result, so that the operations can be checked from outside the test suite as
// docdump and render check reading and drawing. The command line, the steps' forms and
// the exit statuses are described in tools/doccmd/DocCommand.h and DocOperations.h;
// `doccmd --list` prints every operation with its argument forms.
#include <iostream>
#include <string>
#include <vector>

#include "tools/ToolSupport.h"
#include "tools/doccmd/DocCommand.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ViewerEngineSetup engine;
  return doccmd::RunCommandLine(args, std::cout, std::cerr);
}
