/*
 * Cleans values handed over by a page and computes window moves from page deltas. fromPage walks
 * maps and lists recursively, turning each null string into the invalid variant. movedPosition
 * converts both deltas to bounded 64-bit integers, adds them to the position without overflow, and
 * clamps the sum to int and to an optional lowest top edge.
 */
#include "bridge/pagevalues.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

QVariant fromPage(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        // Only a null string changes; an empty but non-null "" stays a string.
        return value.toString().isNull() ? QVariant() : value;
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        // Works on a copy; nested maps and lists are cleaned by the recursive call.
        for (QVariant &member : map)
            member = fromPage(member);
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = fromPage(item);
        return list;
    }
    default:
        // Numbers, bools and every other type pass through unchanged.
        return value;
    }
}

namespace {

// A delta as the page meant it, rounded like QVariant::toInt, without overflowing on
// numbers far beyond any screen.
qint64 deltaOf(const QVariant &delta)
{
    // 1e15 lies below 2^53, so the bound is exact as a double, and a position plus such a delta
    // cannot overflow qint64. NaN and the infinities become 0; 1e300 becomes 1e15.
    constexpr double largest = 1e15;
    if (delta.userType() == QMetaType::Double) {
        const double number = delta.toDouble();
        return std::isfinite(number) ? std::llround(std::clamp(number, -largest, largest)) : 0;
    }
    bool ok = false;
    // A text such as "12" converts; a text that is not a whole number gives 0.
    const qint64 whole = delta.toLongLong(&ok);
    return ok ? std::clamp<qint64>(whole, -largest, largest) : 0;
}

int clampedCoordinate(qint64 coordinate)
{
    // The sum is 64-bit, so x = 100 with a delta of 1e15 becomes 2147483647 instead of wrapping
    // around.
    return int(std::clamp<qint64>(coordinate, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

QPoint movedPosition(const QPoint &position, const QVariant &deltaX, const QVariant &deltaY,
                     std::optional<int> lowestTop)
{
    const int x = clampedCoordinate(position.x() + deltaOf(deltaX));
    int y = clampedCoordinate(position.y() + deltaOf(deltaY));
    // Only an upper limit: with lowestTop 1009, a y of 1200 becomes 1009, while a negative y is
    // kept.
    if (lowestTop && y > *lowestTop)
        y = *lowestTop;
    return QPoint(x, y);
}
