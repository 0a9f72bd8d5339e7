#pragma once
// doccmd's command line, run in the calling process:
//
//   doccmd IN|new OUT STEP...
//   doccmd --list
//
// Reads the document file IN as docdump does (through the viewer's document holder), or
// makes a new empty document for "new", runs the steps in order (DocOperations.h) and
// then writes the document to OUT as the document save writes it: at the version IN was
// read with, or as a new save does for a new document. OUT is written only when every
// step succeeded.
//
// Exit status:
//   0  every step succeeded and OUT was written
//   1  a usage error: a wrong command line, an unknown operation (the list follows), a
//      malformed argument, or an argument that names nothing in the document; the step
//      is named
//   2  IN is damaged, unreadable or of a newer version, or OUT cannot be made (a missing
//      folder, no permission, a path that is no regular file)
//   3  the engine declined or failed a step; the step and the error triple are named
//   4  writing OUT failed part-way (a full disk, the file-size limit, an I/O error); the
//      file that was there is left as it was
//  70  the engine met a state it cannot be in (a mesh that fails VerifyAllMeshes, say):
//      the internal error's report names its source, and the program ends at once
// The engine needs its settings and memory reserve installed (ViewerEngineSetup).
#include <ostream>
#include <string>
#include <vector>

namespace doccmd {

enum ExitStatus : int { kExitOk = 0, kExitUsage = 1, kExitUnreadable = 2, kExitStepFailed = 3, kExitWriteFailed = 4 };

// Runs the command line (the arguments after the program's name): results and answers
// go to out, errors, notices and usage to err.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace doccmd
