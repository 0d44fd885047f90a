#pragma once

#include <QString>
#include <QStringList>

// The backend's crash test. A child process runs the real backend through one operation
// of the player's, with the file system calls it makes below its test folder counted by a
// preloaded library (tests/tools/fsfault.cpp); at each step in turn the child is killed
// there, and apart from that the call is made to fail. A new backend then starts on the
// same data folder, finishes what it finds, and the player picks another build. Every
// build must then be whole where the launcher says it is (the active one in the game
// folder, the others in their archives), and some action must lead on.
namespace BackendCrash {

enum class Operation {
    Switch,
    // Of the active build, which switches to the first one left.
    Removal,
    // Naming another game folder after a switch left unfinished in one that cannot be
    // reached, and picking the build the switch was going to.
    WayOut,
    // A seasonal install into a new build: its switch, its pack download and application.
    Pack,
    // Naming another game folder while the one holding the active build stands: a new
    // folder, an empty one, and the folder itself moved there.
    NewFolder,
    EmptyFolder,
    MovedFolder,
    // A switch after the data folder was put back from a copy taken before the last switch,
    // the game folder holding the build that switch restored.
    DataFolderPutBack,
};
inline constexpr Operation kOperations[] = {Operation::Switch,      Operation::Removal,
                                            Operation::WayOut,      Operation::Pack,
                                            Operation::NewFolder,   Operation::EmptyFolder,
                                            Operation::MovedFolder, Operation::DataFolderPutBack};
QString nameOf(Operation operation);

struct Tally {
    int steps = 0;
    int runs = 0;
    int whole = 0;
    int lost = 0;
    int lockedOut = 0;
    // Scenes that could not be set up, so nothing was judged in them.
    int notSetUp = 0;
    // One line per run lost or locked out: the step, its call, and what went wrong.
    QStringList findings;
};

// Every step, or a spread of them that takes in the last few.
enum class Steps { All, Spread };
// Runs the operation cut at the steps chosen, or at the one step given; findings go to
// stderr, and with HM_CRASH_VERBOSE set what the children and the next start said too.
// The children are the driver program given, or this program. A program must leave the C
// library's flushes to it: the test support's own (FileSystemAnswers) would stand in front
// of the counting library.
Tally run(Operation operation, Steps steps, long only = 0, const QString& driver = {});

// A process started with this first argument is the child: it runs one operation and exits.
inline constexpr char kDriverArgument[] = "--backend-crash-driver";
bool isDriver(int argc, char** argv);
int runDriver(int argc, char** argv);

} // namespace BackendCrash
