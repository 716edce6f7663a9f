#include "ui/SettingsPage.h"

SettingsPage::SettingsPage(Defaults& defaults, QWidget* parent) : QWidget(parent), m_defaults(defaults) {
}
