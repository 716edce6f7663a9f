/*
 * Keeps one QTranslator in step with the interface language. The constructor subscribes to the
 * notifier and then applies the current language, so the first install and later changes both go
 * through follow(). m_translator and m_installed are set together after a successful install and
 * emptied together otherwise.
 */
#include "l10n/QtTranslations.h"

#include "l10n/Localization.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QtTranslations::QtTranslations(QObject* parent) : QObject(parent) {
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &QtTranslations::follow);
    follow(L10n::language());
}

// Takes the translator out of the application first; the object itself is a child and QObject
// deletes it afterwards.
QtTranslations::~QtTranslations() {
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
}

void QtTranslations::follow(const QString& language) {
    if (language == m_installed)
        return;
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
        m_translator = nullptr;
    }
    // Stays empty for English and after a failed load, so the next signal for the same language
    // tries again.
    m_installed.clear();
    if (language != QLatin1String("zh-Hans"))
        return; // Qt's texts are written in English
    auto* translator = new QTranslator(this);
    // "qt" is Qt's catalogue of its modules' catalogues (qtbase, qtmultimedia …).
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    if (!translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCWarning(lcApp) << "Qt's translations for" << language << "were not found in"
                         << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    m_translator = translator;
    m_installed = language;
}
