#pragma once
// The window's own control classes (the form names them as custom widgets) and the key
// its push buttons take beside Qt's.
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

namespace app {

// Makes a focused push button it watches fire on Return and on the keypad's Enter, as it
// does on Space. A Qt push button takes Enter only as the default button of a dialog,
// and making the window's buttons "auto default" would also change how they are drawn.
class EnterClicks : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace app
