#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

// A hairline between the rows of a card.
QWidget* settingsDivider(QWidget* parent = nullptr);
// "敬请期待" in the secondary colour: the trailing content of a row whose function is not available yet.
QLabel* comingSoonLabel(QWidget* parent = nullptr);
// A row's picker of titled values (fixed width, named for assistive technology); a long choice ends in "…".
QComboBox* settingsPicker(const QString& name, const QList<QPair<QString, QVariant>>& options, int width);

// A titled card of settings rows with an optional note under it. Title and note come localized.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const QString& title, const QString& note, QWidget* parent = nullptr);

    // Rows and disclosures go into the card, top to bottom.
    void addContent(QWidget* content);
    QWidget* card() const { return m_card; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* noteLabel() const { return m_note; }

private:
    QLabel* m_title = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    QLabel* m_note = nullptr;
};

// One setting: title and optional detail on the left, its control at the end.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, const QString& detail, QWidget* content, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    QWidget* content() const { return m_content; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_content = nullptr;
};

// A collapsible section: a header button with a chevron that toggles the content. The expanded state
// belongs to the caller: the section reports toggles and shows what setExpanded says.
class SettingsDisclosure : public QWidget {
    Q_OBJECT
public:
    SettingsDisclosure(const QString& title, QWidget* content, bool expanded, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // A title that follows a state (localized).
    void setTitle(const QString& title);
    QAbstractButton* headerButton() const { return m_header; }
    QWidget* content() const { return m_content; }

signals:
    // The header was clicked; the argument is the new state (already shown).
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    void sync();

    bool m_expanded;
    QAbstractButton* m_header = nullptr;
    QLabel* m_chevron = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_content = nullptr;
};
