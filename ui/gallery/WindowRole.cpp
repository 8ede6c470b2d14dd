/*
 * Gives widgets accessible roles that a plain QWidget lacks, and adds close shortcuts to windows.
 * SetAccessibleRole stores the role as a property on the widget and, on its first call, installs a
 * factory that Qt asks for accessible interfaces; the factory reads that property back to build
 * each widget's interface.
 */
#include "WindowRole.h"

#include <QAccessibleWidget>
#include <QKeySequence>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kRoleProperty[] = "kssAccessibleRole";

// Returns null for objects without the role property, leaving them to Qt's other interfaces.
QAccessibleInterface* RoleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    // A frame is one only while it is a window (the gallery sits inside
    // the merge window, too).
    const auto wanted = static_cast<QAccessible::Role>(role.toInt());
    if (wanted == QAccessible::Window && !widget->isWindow()) return nullptr;
    return new QAccessibleWidget(widget, wanted);
}

}  // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // A function-local static initialises once, so the factory is installed exactly once however
    // many widgets call this.
    static const bool installed = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    (void)installed;
    // Stored as an int for QVariant; RoleFactory casts it back to the role.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

QList<QShortcut*> AddCloseKeys(QWidget* window, const QString& name) {
    QList<QShortcut*> keys;
    // Each key gets its own shortcut parented to `window`, so both are deleted along with it.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(key, window);
        close->setObjectName(name);
        QObject::connect(close, &QShortcut::activated, window, &QWidget::close);
        keys << close;
    }
    return keys;
}
