#pragma once

#include <QDialog>
#include <QString>

#include <array>

class QLabel;
class QPushButton;

// The About window: the application's name, version and date with the author's lines, on a
// painted band background. Borderless and modal; dragged by its title, closed by its button or
// Esc. Each showing is a new window, deleted when it closes.
class frm2 : public QDialog {
    Q_OBJECT
public:
    static constexpr int LineCount = 12;

    // Builds the controls and runs Load. `parent` is the window it is shown over.
    explicit frm2(QWidget *parent = nullptr);
    ~frm2() override;

    // Write-only: each stores a copy of its text, shown from the next Activate on.
    void setApplicationName(const QString &strApplicationName);
    void setApplicationDate(const QString &strApplicationDate);
    void setApplicationVersion(const QString &strApplicationVersion);

    QLabel *lblTitle() const { return m_lblTitle; }
    QPushButton *cmdReturn() const { return m_cmdReturn; }
    QLabel *lbl(int index) const { return m_lbl.at(static_cast<std::size_t>(index)); }

    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Load();
    void Activate();
    void lblTitle_MouseDown(int button, int shift, int x, int y);
    void cmdReturn_Click();

    void centreOnScreen();

    QLabel *m_lblTitle = nullptr;
    QPushButton *m_cmdReturn = nullptr;
    std::array<QLabel *, LineCount> m_lbl{};

    QString strApplicationName;
    QString strApplicationDate;
    QString strApplicationVersion;
};
