#pragma once
// The window's own control classes; the form names them as custom widgets.
#include <QFrame>
#include <QLineEdit>
#include <QObject>

// An edit box that reports a click (left button pressed and released on it).
class TClickEdit : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool pressed_ = false;
};

// A bevel that draws only its top line (lowered: a shadow line over a light one). It
// lies under the controls it separates and takes no clicks.
class TBevel : public QFrame {
    Q_OBJECT
  public:
    explicit TBevel(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
