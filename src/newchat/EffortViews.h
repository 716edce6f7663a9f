#pragma once

// The two views of the reasoning-effort control besides its track: the one-line summary on the task page
// and the content of the picker. Both show what the control gives them and own no state of their own.

#include "newchat/ReasoningSettings.h"
#include "ui/SecondaryLabel.h"

#include <QWidget>

#include <optional>

class BusyIndicator;
class EffortTrack;
class QAbstractButton;
class SymbolView;

// The model and the effort a thread runs with, in one line: "<model label> <effort title> [spinner] ⌄".
class EffortSummary : public QWidget {
    Q_OBJECT
public:
    explicit EffortSummary(QWidget* parent = nullptr);

    // unavailable: the last read failed.
    void setState(const std::optional<ReasoningSettings>& settings, bool saving, bool unavailable);

    QString modelText() const;
    // Empty without settings.
    QString effortText() const;
    bool showsSpinner() const;

private:
    QLabel* m_model = nullptr;
    SecondaryLabel* m_effort = nullptr;
    BusyIndicator* m_busy = nullptr;
    SymbolView* m_chevron = nullptr;
};

// The picker: the chosen effort's title over the model label with a reset button, the track of the model's
// levels, and a status line.
class EffortPickerContent : public QWidget {
    Q_OBJECT
public:
    struct State {
        std::optional<ReasoningSettings> settings;
        std::optional<QString> selected; // a previewed effort, shown instead of the thread's
        bool disabled = false;
        bool loading = false;
        bool saving = false;
        std::optional<QString> failure;
    };

    explicit EffortPickerContent(QWidget* parent = nullptr);

    void setState(const State& state);

    EffortTrack* track() const { return m_track; }
    QAbstractButton* resetButton() const { return m_reset; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* modelLabel() const { return m_model; }
    QLabel* statusLabel() const { return m_status; }
    bool showsSpinner() const;

signals:
    void preview(const QString& effort);
    void commit(const QString& effort);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintTitle();

    QLabel* m_title = nullptr;
    SecondaryLabel* m_model = nullptr;
    QAbstractButton* m_reset = nullptr;
    EffortTrack* m_track = nullptr;
    QWidget* m_statusRow = nullptr;
    BusyIndicator* m_busy = nullptr;
    SecondaryLabel* m_status = nullptr;
    std::optional<QString> m_defaultEffort;
};
