#pragma once

#include <QWidget>

// The main window (placeholder until its layout lands).
class frm1 : public QWidget {
    Q_OBJECT
public:
    explicit frm1(QWidget *parent = nullptr);
};
