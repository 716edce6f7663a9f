#pragma once

#include "platform/SharedBackend.h"

#include <QString>
#include <QStringList>

// Finds the personal and organisation names in a text, as written there, in text order.
//
// Linux has no natural-language tagger to ask, so the backend is the project's own narrow rule (RuleNameTagger):
// Latin words with a leading or inner capital ("Codex", "GitHub", "iPhone") and words that mix letters and digits
// ("GPT4"); capitalised words in a row, one space apart, are one name ("Visual Studio"). It finds no Chinese names:
// nothing short of a trained model tells them from ordinary words. Tests inject a fake.
class NameTagger : public SharedBackend<NameTagger> {
public:
    virtual ~NameTagger() = default;
    virtual QStringList names(const QString& text) const = 0;
};

class RuleNameTagger final : public NameTagger {
public:
    QStringList names(const QString& text) const override;
};
