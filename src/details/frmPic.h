#pragma once

#include <memory>
#include <QWidget>

class QPixmap;
namespace Ui { class frmPic; }

// The picture viewer: one picture at its own size, in a window that just holds it.
class frmPic : public QWidget
{
    Q_OBJECT

public:
    explicit frmPic(QWidget *parent = nullptr);
    ~frmPic() override;

    // Shows `picture` at its own size (a null picture keeps the designed size) and fixes the window's
    // client area to the picture.
    void setPicture(const QPixmap &picture);

private:
    std::unique_ptr<Ui::frmPic> ui;
};
