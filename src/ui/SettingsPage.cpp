/*
 * Keeps a reference to the window's defaults, which must outlive the page, and wraps a plain
 * widget without margins.
 */
#include "ui/SettingsPage.h"

#include <QVBoxLayout>

SettingsPage::SettingsPage(Defaults& defaults, QWidget* parent) : QWidget(parent), m_defaults(defaults) {
}

SettingsPage* SettingsPage::holding(Defaults& defaults, QWidget* content) {
    auto* page = new SettingsPage(defaults);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(content);
    return page;
}
