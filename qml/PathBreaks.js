.pragma library

// A long path wraps between its folder names rather than inside one: in every
// word that holds a path separator, a break that takes no room follows each
// separator between two names, and none is allowed after a hyphen (a name of a
// date, say), where a line would otherwise break.
function atSeparators(text) {
    return String(text).replace(/\S*\/\S*/g, path => path.replace(/-/g, "-\u2060")
                                .replace(/([^\/])\/(?=[^\/])/g, "$1/\u200B"));
}
