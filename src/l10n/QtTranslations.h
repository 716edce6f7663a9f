#pragma once

#include <QObject>
#include <QString>

class QTranslator;

// Qt's own texts (standard buttons such as a message box's OK, the text fields' context menus) in the
// interface language: Qt's translations for it are installed while it is the language, and follow a change.
// Main thread only; nothing to install for English.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    explicit QtTranslations(QObject* parent = nullptr);
    ~QtTranslations() override;

private:
    void follow(const QString& language);

    QTranslator* m_translator = nullptr;
    QString m_installed; // the language whose translations are installed; empty for none
};
