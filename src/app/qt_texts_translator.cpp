/*
 * Answers Qt's translation lookups from a small fixed table, matching context and source text
 * exactly; any other pair gets an empty string, so the other installed translators answer it.
 */
#include "app/qt_texts_translator.h"

#include <cstring>

namespace velmo {

namespace {

struct Text {
    const char *context;
    const char *source;
    const char *russian;
};

// Contexts are the QML files' names.
constexpr Text kTexts[] = {
    {"FileDialog", "File name", "Имя файла"},
    {"FileDialog", "Filter", "Фильтр"},
    {"MessageDialog", "Show Details...", "Подробнее…"},
    {"MessageDialog", "Hide Details...", "Скрыть подробности"},
};

} // namespace

QString QtTextsTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    // A null context or text matches nothing, and returning early keeps strcmp from reading a null
    // pointer.
    if (!context || !sourceText)
        return {};
    for (const Text &t : kTexts) {
        if (std::strcmp(context, t.context) == 0 && std::strcmp(sourceText, t.source) == 0)
            return QString::fromUtf8(t.russian);
    }
    return {};
}

} // namespace velmo
