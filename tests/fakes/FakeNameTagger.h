#pragma once

#include "platform/NameTagger.h"

// Tags exactly the names it was given, whatever the text.
class FakeNameTagger final : public NameTagger {
public:
    explicit FakeNameTagger(QStringList names) : m_names(std::move(names)) {}
    QStringList names(const QString&) const override { return m_names; }

private:
    QStringList m_names;
};
