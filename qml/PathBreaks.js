.pragma library

// The one rule for where a text that shows paths or options may wrap: a path
// wraps between its folder names only, never right after its leading "/" (nor
// after a "(" or a quote before it); an option such as "-Xmx" and a name with a
// hyphen such as "kept-files" or a date never wrap at their hyphen. Elsewhere a
// line wraps at spaces as before. A break that takes no room follows each
// separator between two names; a joiner that takes no room follows every other
// "/" and every hyphen, where a line would otherwise be free to break.
const kBreak = "\u200B";
const kJoiner = "\u2060";

function atSeparators(text) {
    return String(text).replace(/\S+/g, word => word.replace(/-/g, "-" + kJoiner)
        .replace(/\//g, (slash, at, whole) => slash + (betweenNames(whole, at) ? kBreak : kJoiner)));
}

// The text without the marks that take no room: what a screen reader is to read.
function plain(text) {
    return String(text).replace(/[\u200B\u2060]/g, "");
}

// Whether the "/" at index at of word stands between two folder names.
function betweenNames(word, at) {
    const before = word.charAt(at - 1);
    const after = word.charAt(at + 1);
    return at > 0 && !/[\/(\[«"'“„‘\u2060]/.test(before) && after !== "" && after !== "/";
}
