#pragma once

#include <QtGlobal>

#include <sys/types.h>

// The game runs in a process group of its own, with whatever it starts and does not move
// elsewhere: a wrapper script named as Java that runs Java without exec, the GPU or
// performance launcher such a script calls, and Java itself. Ending the game ends the whole
// group, so nothing of it is left holding the game's lock once the launcher tells the end.
// The group is no session of its own and gets no signal when the launcher or its terminal
// goes: the game outlives both.
class GameProcessGroup {
public:
    // Runs in the child between fork and exec: async-signal-safe calls only.
    static void enterOwnGroup();

    // Follows the group led by the game's first process, once it has started.
    void follow(qint64 leaderPid);
    // Kills every process of the group at once; nothing when none is left.
    void kill();
    // True once no process of the group runs: ended processes that nobody has reaped yet
    // (where the system's first process leaves them) hold nothing and count as gone. Once
    // gone, the group is forgotten, so its number, free again, is never signalled.
    bool gone();

private:
    bool hasLiveMember();

    pid_t m_id = 0;
    // A member found alive at the last look, asked first at the next; 0 when none is known.
    pid_t m_liveMember = 0;
};
