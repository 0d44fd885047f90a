/*
 * Checks the names and paths that reach the program, turns free text into folder and archive
 * names, and compares folder paths. The checks differ in what they let through: all refuse NUL,
 * while game names also refuse backslash and colon, and tar members refuse only ".." steps. Folder
 * comparisons work either on cleaned absolute path text (isInside, isSameOrInside, isSameOrBelow)
 * or on real locations with links followed (isSameFolder's fallback, isReallyInside,
 * realLocation).
 */
#include "pathrules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

// The most UTF-16 units buildArchiveName returns, counted after leading underscores are removed.
constexpr qsizetype kMaxArchiveNameLength = 48;
constexpr qsizetype kMaxSeasonalIdLength = 64;
constexpr qsizetype kMaxSeasonalVersionLength = 128;

bool hasNul(const QString& text)
{
    return text.contains(QChar(0));
}

bool isDotStep(const QString& step)
{
    return step == QLatin1String(".") || step == QLatin1String("..");
}

bool hasForeignSeparator(const QString& text)
{
    return text.contains(QLatin1Char('\\')) || text.contains(QLatin1Char(':'));
}

// Relative, no NUL, and no step that names the folder itself or its parent.
bool isRelativeWithoutDotSteps(const QString& path)
{
    // Empty steps, as in "a//b" or a trailing slash, pass here; only "." and ".." steps fail.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || hasNul(path))
        return false;
    const QStringList steps = path.split(QLatin1Char('/'));
    return std::none_of(steps.begin(), steps.end(), isDotStep);
}

bool isAsciiWhitespace(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u' ';
}

bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// A text made entirely of the unwanted character comes back empty.
QString removeLeading(QString text, QChar unwanted)
{
    qsizetype count = 0;
    while (count < text.size() && text.at(count) == unwanted)
        ++count;
    return text.mid(count);
}

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

namespace PathRules {

bool isPlainFileName(const QString& name)
{
    // One step only; backslash and colon are still allowed here.
    return !name.isEmpty() && !isDotStep(name) && !name.contains(QLatin1Char('/')) && !hasNul(name);
}

bool isVersionId(const QString& id)
{
    // A leading dot fails, so ".x" is refused though isPlainFileName takes it; a colon still
    // passes until isInstallableVersionId adds isGameFileName.
    return isPlainFileName(id) && !id.startsWith(QLatin1Char('.')) &&
           !id.contains(QLatin1Char('\\'));
}

bool isInstallableVersionId(const QString& id)
{
    return isVersionId(id) && isGameFileName(id);
}

bool isGameFileName(const QString& name)
{
    return isPlainFileName(name) && !hasForeignSeparator(name);
}

bool isSeasonalId(const QString& id)
{
    // For example "spring-1" passes, while "_x" (bad first character) and "A1" (uppercase) fail.
    if (id.isEmpty() || id.size() > kMaxSeasonalIdLength)
        return false;
    const auto isLowerAlnum = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    };
    if (!isLowerAlnum(id.front().unicode()))
        return false;
    return std::all_of(id.begin(), id.end(), [&](QChar c) {
        return isLowerAlnum(c.unicode()) || c == u'.' || c == u'_' || c == u'-';
    });
}

bool isSeasonalGameVersion(const QString& version)
{
    return version.size() <= kMaxSeasonalVersionLength && isGameFileName(version);
}

bool isGameFilePath(const QString& path)
{
    // Every step must be a game file name, so empty steps from "a//b" or a trailing slash fail,
    // and so does the empty path, which splits into one empty step.
    if (path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList steps = path.split(QLatin1Char('/'));
    return std::all_of(steps.begin(), steps.end(), isGameFileName);
}

bool isBuildArchivePath(const QString& path)
{
    return isRelativeWithoutDotSteps(path);
}

bool isPackPath(const QString& path)
{
    return isRelativeWithoutDotSteps(path) && !hasForeignSeparator(path);
}

bool isTarMemberPath(const QString& path)
{
    // Only ".." is refused: "." steps, empty steps and backslashes pass.
    return !path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !hasNul(path) &&
           !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

QString collapsedPath(const QString& path)
{
    // For example "/a//b/" becomes "a/b", and the result never has a leading or trailing slash.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString topSegment(const QString& path)
{
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

QString runtimeDirName(const QString& id)
{
    QString result;
    result.reserve(id.size());
    // Length is kept, one output unit per input unit: "my build/1" becomes "my_build_1". Removing
    // the leading dots turns ".x" into "x" and an all-dot id into an empty name.
    for (const QChar unit : id) {
        const char16_t code = unit.unicode();
        const bool kept = isAsciiLetterOrDigit(code) || code == u'-' || code == u'.' ||
                          (code > 127 && unit.isLetterOrNumber());
        result.append(kept ? unit : QLatin1Char('_'));
    }
    return removeLeading(result, QLatin1Char('.'));
}

QString buildArchiveName(const QString& buildName)
{
    QString name;
    for (const QChar ch : buildName) {
        const char16_t c = ch.unicode();
        // ASCII punctuation other than '-', '_' and '.' is dropped, not replaced: "  v1.2 (beta)"
        // becomes "__v1_2_beta" and, once its leading underscores are removed, "v1_2_beta".
        if (c < 0x80) {
            if (isAsciiLetterOrDigit(c) || c == u'-' || c == u'_')
                name.append(ch);
            else if (isAsciiWhitespace(c) || c == u'.')
                name.append(QLatin1Char('_'));
        } else if (ch.isLetterOrNumber()) {
            name.append(ch);
        } else if (ch.isSpace()) {
            name.append(QLatin1Char('_'));
        }
    }
    name = removeLeading(name, QLatin1Char('_'));
    return name.isEmpty() ? QStringLiteral("build") : name.left(kMaxArchiveNameLength);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool isInside(const QString& directory, const QString& path)
{
    if (directory.isEmpty())
        return false;
    // The path is cleaned but not made absolute, so a relative path never matches; the trailing
    // slash keeps "/gx" out of "/g" and the folder out of itself.
    return QDir::cleanPath(path).startsWith(cleanAbsolute(directory) + QLatin1Char('/'));
}

bool isSameOrInside(const QString& directory, const QString& path)
{
    return QDir::cleanPath(path) == cleanAbsolute(directory) || isInside(directory, path);
}

bool isSameFolder(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // canonicalFilePath is empty for a missing folder, so two missing folders match only when
    // their cleaned texts do.
    if (cleanAbsolute(a) == cleanAbsolute(b))
        return true;
    const QString real = QFileInfo(a).canonicalFilePath();
    return !real.isEmpty() && real == QFileInfo(b).canonicalFilePath();
}

bool isReallyInside(const QString& realRoot, const QString& path)
{
    if (realRoot.isEmpty())
        return false;
    // Walks up to the nearest entry that exists (or is a link), so a file not yet created is
    // judged by the folder that would hold it. realRoot is compared as text and must already be a
    // canonical path.
    QString probe = cleanAbsolute(path);
    for (;;) {
        const QFileInfo info(probe);
        if (info.exists() || info.isSymLink()) {
            // A dangling link has no real place, and whatever it would create lies elsewhere.
            const QString real = info.canonicalFilePath();
            return !real.isEmpty() &&
                   (real == realRoot || real.startsWith(realRoot + QLatin1Char('/')));
        }
        const QString parent = info.path();
        if (parent == probe)
            return false;
        probe = parent;
    }
}

QString realLocation(const QString& path)
{
    // Not cleaned first: "link/.." leads where the system takes it, beside the link's target.
    const QString absolute =
        QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // Each step is joined to the real location of the steps before it, so ".." after a link leads
    // to the parent of its target; steps that do not exist are appended as text.
    QString resolved = QStringLiteral("/");
    for (const QString& step : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("."))
            continue;
        if (step == QLatin1String("..")) {
            resolved = QFileInfo(resolved).path();
            continue;
        }
        const QString next = resolved.endsWith(QLatin1Char('/'))
                                 ? resolved + step
                                 : resolved + QLatin1Char('/') + step;
        const QFileInfo info(next);
        const QString real = info.exists() ? info.canonicalFilePath() : QString();
        resolved = real.isEmpty() ? next : real;
    }
    return resolved;
}

QString withParentStepsResolved(const QString& path)
{
    // A path without a ".." step is returned as given, links included.
    return path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ? realLocation(path) : path;
}

bool isSameOrBelow(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    // A pure text comparison: "/a" covers "/a" and "/a/b" but not "/ab".
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace PathRules
