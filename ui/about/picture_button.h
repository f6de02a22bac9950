#pragma once

#include <QPixmap>
#include <QPushButton>

// A graphical command button without a caption: its back colour, with the picture centred on
// it and cut to the button's size. While pressed the picture shifts one pixel down and right.
class PictureButton : public QPushButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget *parent = nullptr);

    void setPicture(const QPixmap &picture);
    QPixmap picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};
