/*
 * Splits a text into runs of Latin letters and ASCII digits, judges each run on its own, then
 * joins neighbouring capitalised ones into a single name. Words carry positions in the text, end
 * exclusive, so a name is cut out exactly as written.
 */
#include "platform/NameTagger.h"

namespace {

bool isLatinLetter(QChar c) {
    return c.isLetter() && c.script() == QChar::Script_Latin;
}

bool isWordCharacter(QChar c) {
    return isLatinLetter(c) || (c >= u'0' && c <= u'9');
}

struct Word {
    qsizetype start = 0;
    qsizetype end = 0;
    bool capitalised = false; // a leading capital
    bool name = false;
};

Word classify(const QString& text, qsizetype start, qsizetype end) {
    Word word{start, end};
    bool letters = false;
    bool digits = false;
    bool innerCapital = false;
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = text.at(i);
        if (c.isDigit()) {
            digits = true;
            continue;
        }
        letters = true;
        if (c.isUpper() && i > start)
            innerCapital = true;
    }
    word.capitalised = text.at(start).isUpper();
    // Digits alone ("2024") are no name. "4k" is one, but does not start with a capital, so it is
    // not joined to its neighbours.
    word.name = letters && (word.capitalised || innerCapital || digits);
    return word;
}

} // namespace

QStringList RuleNameTagger::names(const QString& text) const {
    QList<Word> words;
    for (qsizetype i = 0; i < text.size();) {
        if (!isWordCharacter(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isWordCharacter(text.at(end)))
            ++end;
        words.append(classify(text, i, end));
        i = end;
    }
    QStringList found;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!words[i].name)
            continue;
        qsizetype last = i;
        // A run of capitalised words one space apart ("Visual Studio Code") is one name.
        while (words[last].capitalised && last + 1 < words.size() && words[last + 1].capitalised &&
               words[last + 1].name && words[last + 1].start == words[last].end + 1 &&
               text.at(words[last].end) == u' ')
            ++last;
        // For "Visual Studio Code" the words span 0-6, 7-13 and 14-18, so mid(0, 18) takes all
        // three.
        found.append(text.mid(words[i].start, words[last].end - words[i].start));
        // The loop's own step then moves past the whole run, so its later words are not reported
        // again.
        i = last;
    }
    return found;
}
