/*
 * Stores a control's kind name as a dynamic property on the widget itself and finds a window's
 * controls, at any depth, by that mark.
 */
#include "app/toolkit/kind.h"

#include <QVariant>
#include <QWidget>

namespace tk {

namespace {
constexpr char KindProperty[] = "tkKindName";
}

void setKindName(QWidget *control, const QString &kind)
{
    control->setProperty(KindProperty, kind);
}

QString kindName(const QWidget *control)
{
    return control->property(KindProperty).toString();
}

void forEachControl(QWidget *window, const std::function<void(QWidget *)> &visit)
{
    // The list is taken before the first visit, so visit must not delete controls still to come.
    const auto children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (!kindName(child).isEmpty())
            visit(child);
    }
}

} // namespace tk
