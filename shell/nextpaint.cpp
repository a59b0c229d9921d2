#include "shell/nextpaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Lives as the widget's child until it has called its function.
class NextPaint : public QObject
{
public:
    NextPaint(QWidget *widget, std::chrono::milliseconds bound, std::function<void()> then)
        : QObject(widget), m_widget(widget), m_then(std::move(then))
    {
        m_bound.setSingleShot(true);
        connect(&m_bound, &QTimer::timeout, this, &NextPaint::finish);
        m_bound.start(bound);
        widget->installEventFilter(this);
        // A frame of the whole widget: whatever changed in it is in that frame.
        widget->update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the paint before the widget draws it; the frame reaches the window
        // in the same pass of the event loop, before a queued call runs.
        if (watched == m_widget && event->type() == QEvent::Paint) {
            m_widget->removeEventFilter(this);
            m_bound.stop();
            QMetaObject::invokeMethod(this, &NextPaint::finish, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void finish()
    {
        m_widget->removeEventFilter(this);
        m_bound.stop();
        deleteLater();
        if (const std::function<void()> then = std::exchange(m_then, nullptr))
            then();
    }

    QWidget *m_widget;
    QTimer m_bound;
    std::function<void()> m_then;
};

} // namespace

void afterNextPaint(QWidget *widget, std::chrono::milliseconds bound, std::function<void()> then)
{
    new NextPaint(widget, bound, std::move(then));
}
