#include "WindowRole.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kFrameProperty[] = "kssReadsAsFrame";

QAccessibleInterface* FrameFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || !widget->property(kFrameProperty).toBool()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void ReadAsFrame(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(FrameFactory);
        return true;
    }();
    (void)installed;
    window->setProperty(kFrameProperty, true);
}
