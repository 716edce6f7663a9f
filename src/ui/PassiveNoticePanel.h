#pragma once

#include <QWidget>

class WindowTraits;

// A floating panel that never takes keyboard focus and never activates the application, even when
// clicked: the base of the island's header and rail windows, the completion notice and the dictation
// overlay. Whoever creates it adds its frame, level and other flags.
class PassiveNoticePanel : public QWidget {
    Q_OBJECT
public:
    explicit PassiveNoticePanel(Qt::WindowFlags flags = {}, QWidget* parent = nullptr);
    PassiveNoticePanel(WindowTraits& traits, Qt::WindowFlags flags, QWidget* parent = nullptr);

    // The flags every passive panel carries, whatever else its creator asks for.
    static Qt::WindowFlags passiveFlags();
    // Changes the creator's flags; the passive ones stay.
    void setPanelFlags(Qt::WindowFlags flags);

    WindowTraits& traits() const { return m_traits; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    WindowTraits& m_traits;
};
