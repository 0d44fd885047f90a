/*
 * Loads a JSON translation catalog into tables keyed by string key, each row holding one value per
 * catalog language in the order of `_meta.languages`, and answers lookups from those rows.
 * `parseCatalog` fills the tables. `load` then reads the saved language and stores the position of
 * the resolved language in an atomic index, which `textFor` and `listFor` use to pick a row's
 * entry. Once `create` has supplied a script engine, `rebuildTree` turns the dotted keys into a
 * nested map for the interface. `setLanguage` validates the code, updates the index, rebuilds the
 * tree and emits `languageChanged`.
 */
#include "localization.h"

#include "launcherpaths.h"
#include "regularfile.h"

#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQmlEngine>

namespace {
const QString kCatalogPath = QStringLiteral(":/qt/qml/Hollowmere/i18n/translations.json");
const QString kSystem = QStringLiteral("system");

// Places one value at the path of a key's segments, creating the maps on the way.
void insertPath(QVariantMap& map, const QStringList& segments, int index, const QVariant& value)
{
    // Recurses one segment per call: for key "a.b.c" it copies map "a", fills its "b" map with
    // "c", and writes each copy back on the way out. The write-back is needed because `toMap`
    // returns a copy.
    const QString& segment = segments.at(index);
    if (index == segments.size() - 1) {
        map.insert(segment, value);
        return;
    }
    QVariantMap child = map.value(segment).toMap();
    insertPath(child, segments, index + 1, value);
    map.insert(segment, child);
}

QString keyString(const char* key)
{
    // A null key becomes a null string, which then misses every table.
    return key ? QString::fromLatin1(key) : QString();
}
} // namespace

Localization::Localization(QObject* parent) : QObject(parent), m_language(kSystem) {}

Localization* Localization::instance()
{
    // A function-local static is created once on first use, so `Loc::text`, `create` and `main`
    // all share one catalog.
    static Localization object;
    return &object;
}

Localization* Localization::create(QQmlEngine*, QJSEngine* jsEngine)
{
    Localization* object = instance();
    object->m_engine = jsEngine;
    object->rebuildTree();
    // The catalog is a static object, so the script engine must never try to delete it.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

bool Localization::load()
{
    return load(kCatalogPath);
}

bool Localization::load(const QString& catalogPath)
{
    QFile file(catalogPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Каталог переводов не найден: %s", qPrintable(catalogPath));
        return false;
    }
    if (!parseCatalog(file.readAll()))
        return false;
    // The saved language is read only after parsing, because its check against `m_languages` needs
    // the new list, and the index needs both.
    readSavedLanguage();
    updateLanguageIndex();
    return true;
}

bool Localization::parseCatalog(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCritical("Каталог переводов испорчен: %s (смещение %d)",
                  qPrintable(parseError.errorString()), parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        qCritical("Каталог переводов должен быть объектом JSON");
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonObject meta = root.value(QStringLiteral("_meta")).toObject();

    m_languages.clear();
    for (const QJsonValue& code : meta.value(QStringLiteral("languages")).toArray())
        m_languages.append(code.toString());
    if (m_languages.isEmpty()) {
        qCritical("В каталоге переводов не перечислен ни один язык (_meta.languages)");
        return false;
    }

    m_displayNames.clear();
    const QJsonObject names = meta.value(QStringLiteral("displayNames")).toObject();
    for (auto it = names.begin(); it != names.end(); ++it)
        m_displayNames.insert(it.key(), it.value().toString());

    const QJsonObject strings = root.value(QStringLiteral("strings")).toObject();
    if (strings.isEmpty()) {
        qCritical("В каталоге переводов нет ни одной строки (strings)");
        return false;
    }

    m_texts.clear();
    m_lists.clear();
    const QString& firstLanguage = m_languages.first();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The first language alone decides the kind. A language missing from a text entry yields
        // an empty string, and a non-array value in a list entry yields an empty list.
        if (entry.value(firstLanguage).isArray()) {
            QList<QStringList> perLanguage;
            for (const QString& code : std::as_const(m_languages)) {
                QStringList items;
                for (const QJsonValue& item : entry.value(code).toArray())
                    items.append(item.toString());
                perLanguage.append(items);
            }
            m_lists.insert(it.key(), perLanguage);
        } else {
            QStringList perLanguage;
            for (const QString& code : std::as_const(m_languages))
                perLanguage.append(entry.value(code).toString());
            m_texts.insert(it.key(), perLanguage);
        }
    }
    return true;
}

void Localization::readSavedLanguage()
{
    m_language = kSystem;
    const QJsonValue saved =
        RegularFile::readObject(LauncherPaths::settingsFile()).value(QStringLiteral("language"));
    if (saved.isString())
        m_language = saved.toString();
    // A saved code that the catalog does not list falls back to following the system.
    if (m_language != kSystem && !m_languages.contains(m_language)) {
        qWarning("Неизвестный язык в настройках: %s — берём системный", qPrintable(m_language));
        m_language = kSystem;
    }
}

void Localization::updateLanguageIndex()
{
    // `indexOf` gives -1 when the resolved language is absent, for example "en" resolved against a
    // catalog listing only "ru". Lookups then return empty values.
    m_languageIndex.store(int(m_languages.indexOf(resolvedLanguage())), std::memory_order_release);
}

QString Localization::textFor(const char* key) const
{
    const auto it = m_texts.constFind(keyString(key));
    // An unknown key is answered with the key itself, so a gap shows in the interface rather than
    // as blank text.
    if (it == m_texts.cend())
        return keyString(key);
    const qsizetype index = m_languageIndex.load(std::memory_order_acquire);
    // Casting to `size_t` turns an index of -1 into a huge value, so it fails the same bounds
    // check as an index past the row.
    return size_t(index) < size_t(it->size()) ? it->at(index) : QString();
}

QStringList Localization::listFor(const char* key) const
{
    const auto it = m_lists.constFind(keyString(key));
    if (it == m_lists.cend())
        return {keyString(key)};
    const qsizetype index = m_languageIndex.load(std::memory_order_acquire);
    return size_t(index) < size_t(it->size()) ? it->at(index) : QStringList();
}

QString Localization::resolvedLanguage() const
{
    if (m_language != kSystem)
        return m_language;
    // Following the system resolves to "ru" only for a Russian system locale, and to "en" for
    // every other locale.
    return QLocale::system().language() == QLocale::Russian ? QStringLiteral("ru")
                                                            : QStringLiteral("en");
}

// The system's locale where it writes the interface language, so that its region's habits
// stay (the C locale writes English); otherwise the language's own.
QLocale Localization::locale() const
{
    const QString language = resolvedLanguage();
    const QLocale::Language system = QLocale::system().language();
    // With "en" resolved and a British English system, the system locale is kept along with its
    // day-month order. With a German system, `QLocale("en")` is used instead.
    const bool systemWritesIt = language == QLatin1String("ru")
                                    ? system == QLocale::Russian
                                    : system == QLocale::English || system == QLocale::C;
    return systemWritesIt ? QLocale::system() : QLocale(language);
}

QString Localization::shortDate(const QDateTime& moment) const
{
    return moment.isValid() ? locale().toString(moment.toLocalTime().date(), QLocale::ShortFormat)
                            : QString();
}

void Localization::setLanguage(const QString& code)
{
    QString next = code;
    if (next != kSystem && !m_languages.contains(next)) {
        qWarning("Неизвестный язык: %s — берём системный", qPrintable(next));
        next = kSystem;
    }
    // Choosing the current language again rebuilds nothing and emits no signal.
    if (next == m_language)
        return;
    m_language = next;
    updateLanguageIndex();
    rebuildTree();
    emit languageChanged();
}

void Localization::rebuildTree()
{
    // Before `create` there is no engine, so the tree is first built there.
    if (!m_engine)
        return;
    const qsizetype index = m_languageIndex.load(std::memory_order_relaxed);
    QVariantMap root;
    for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it) {
        const QString value = size_t(index) < size_t(it->size()) ? it->at(index) : QString();
        insertPath(root, it.key().split(QLatin1Char('.')), 0, value);
    }
    for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it) {
        const QStringList value =
            size_t(index) < size_t(it->size()) ? it->at(index) : QStringList();
        // As a variant list the script side gets a plain array; a string list
        // would arrive as a sequence wrapper that Array.isArray rejects.
        insertPath(root, it.key().split(QLatin1Char('.')), 0, QVariant(value).toList());
    }
    // The whole tree is replaced, and QML rereads `t` on `languageChanged`.
    m_tree = m_engine->toScriptValue(root);
}

QVariantList Localization::availableLanguages() const
{
    QVariantList rows;
    // The "system" row comes first and is named in the current interface language.
    rows.append(QVariantMap{{QStringLiteral("code"), kSystem},
                            {QStringLiteral("name"), textFor("settings.language.system")}});
    for (const QString& code : m_languages)
        rows.append(QVariantMap{{QStringLiteral("code"), code},
                                {QStringLiteral("name"), m_displayNames.value(code, code)}});
    return rows;
}

namespace Loc {
QString text(const char* key)
{
    // Lookups made before `load` succeeds find empty tables and return the key.
    return Localization::instance()->textFor(key);
}
QStringList list(const char* key)
{
    return Localization::instance()->listFor(key);
}
} // namespace Loc
