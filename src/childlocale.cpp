#include "childlocale.h"

#include <QByteArray>

#include <langinfo.h>
#include <locale.h>

#include <array>

namespace {

const QString kLcAll = QStringLiteral("LC_ALL");
const QString kLcCtype = QStringLiteral("LC_CTYPE");
const QString kLang = QStringLiteral("LANG");
// Built into the C library of every system the launcher supports.
const QString kUtf8Locale = QStringLiteral("C.UTF-8");

struct Category {
    int mask;
    const char* variable;
};

// Every category a program's setlocale(LC_ALL, "") loads: one that fails leaves the
// program in "C" for all of them.
constexpr std::array kCategories = {
    Category{LC_CTYPE_MASK, "LC_CTYPE"},
    Category{LC_NUMERIC_MASK, "LC_NUMERIC"},
    Category{LC_TIME_MASK, "LC_TIME"},
    Category{LC_COLLATE_MASK, "LC_COLLATE"},
    Category{LC_MONETARY_MASK, "LC_MONETARY"},
    Category{LC_MESSAGES_MASK, "LC_MESSAGES"},
    Category{LC_PAPER_MASK, "LC_PAPER"},
    Category{LC_NAME_MASK, "LC_NAME"},
    Category{LC_ADDRESS_MASK, "LC_ADDRESS"},
    Category{LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    Category{LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
    Category{LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
};

// The locale a program started with the environment takes for a category: LC_ALL over the
// category's own variable over LANG, "C" when none is set.
QByteArray localeNameFor(const QProcessEnvironment& environment, const char* variable)
{
    for (const QString& name : {kLcAll, QString::fromLatin1(variable), kLang}) {
        if (const QString value = environment.value(name); !value.isEmpty())
            return value.toLocal8Bit();
    }
    return QByteArrayLiteral("C");
}

enum class CharacterType { Utf8, Other, Unloadable };

// What setlocale(LC_ALL, "") gives a program started with the environment.
CharacterType characterTypeOf(const QProcessEnvironment& environment)
{
    locale_t locale = nullptr;
    for (const Category& category : kCategories) {
        const locale_t next = newlocale(
            category.mask, localeNameFor(environment, category.variable).constData(), locale);
        if (!next) {
            if (locale)
                freelocale(locale);
            return CharacterType::Unloadable;
        }
        locale = next;
    }
    const bool utf8 = qstricmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8 ? CharacterType::Utf8 : CharacterType::Other;
}

} // namespace

void ChildLocale::applyTo(QProcessEnvironment& environment)
{
    switch (characterTypeOf(environment)) {
    case CharacterType::Utf8:
        return;
    case CharacterType::Unloadable:
        environment.insert(kLcAll, kUtf8Locale);
        return;
    case CharacterType::Other:
        environment.insert(environment.value(kLcAll).isEmpty() ? kLcCtype : kLcAll, kUtf8Locale);
        return;
    }
}
