#pragma once

// A customer's data as the pages keep it: personal members, password members and many
// contracts with German text, quotes, line breaks, whole and fractional numbers and lists.

#include "json/jsontext.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace benchdata {

inline QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

inline QVariantMap contract(int index)
{
    return QVariantMap{
        {text("contractNumber"), QStringLiteral("VN-%1").arg(index, 8, 10, QLatin1Char('0'))},
        {text("product"), QStringLiteral("Berufsunfähigkeitsversicherung Tarif %1").arg(index % 7)},
        {text("monthlyPremium"), 37.25 + index * 0.13},
        {text("sumInsured"), 100000 + 2500 * (index % 40)},
        {text("notes"), QStringLiteral("Kunde wünscht \"Überprüfung\";\nRückruf am %1.").arg(index % 28 + 1)},
        {text("riders"), QVariantList{index % 3, text("Dynamik"), index % 2 == 0}}};
}

// At least jsonBytes of JsonText output, with the given number of top-level members that the
// data file format stores enciphered ("password_0000", ...).
inline QVariantMap customer(qsizetype jsonBytes, int passwordMembers)
{
    QVariantMap data{{text("salutation"), text("Frau")},
                     {text("firstName"), text("Jördis")},
                     {text("lastName"), text("Müller-Lüdenscheidt")},
                     {text("city"), text("Hamburg")},
                     {text("income"), 5234.5}};
    for (int i = 0; i < passwordMembers; ++i)
        data.insert(QStringLiteral("password_%1").arg(i, 4, 10, QLatin1Char('0')),
                    QStringLiteral("Kw!%1-tZ%2#q").arg(i * 7919).arg(i % 97));
    QVariantList contracts;
    for (qsizetype size = JsonText::write(data).size(); size < jsonBytes; size = JsonText::write(data).size()) {
        // A contract takes about 250 bytes: a few rounds reach the size without overshooting much.
        const qsizetype more = std::max<qsizetype>(20, (jsonBytes - size) / 300);
        for (qsizetype i = 0; i < more; ++i)
            contracts.append(contract(int(contracts.size())));
        data.insert(text("contracts"), contracts);
    }
    return data;
}

} // namespace benchdata
