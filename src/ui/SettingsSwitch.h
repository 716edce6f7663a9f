#pragma once

#include <QAbstractButton>

// An on/off switch of a settings row (small): a pill with a knob, the accent colour when on. Its accessible
// name is the setting's title, which the row shows beside it.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
