#pragma once

#include <QProcessEnvironment>

// Java reads the names of files, and the class path it is started with, in the character
// set of its locale. Under a plain locale ("C", or one that is set but was never generated)
// that is ASCII, and a game below a folder named in any other letters cannot find its own
// classes. A Java program the launcher starts is therefore given a UTF-8 character type
// when the environment it inherits has none, and nothing else of it changes.
namespace ChildLocale {

// Makes the character type of a program started with this environment UTF-8: through
// LC_CTYPE, or through LC_ALL where that one decides or where the locale the environment
// names cannot be loaded at all (the program then runs in "C" anyway).
void applyTo(QProcessEnvironment& environment);

} // namespace ChildLocale
