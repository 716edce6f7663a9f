#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

// A thread/list answer cut into the bytes of each listed thread and the rest, without parsing the threads: a
// poll parses only the threads whose bytes it has not seen before.
struct PageSpans {
    QList<QByteArrayView> threads; // each element of result.data, as it came
    QJsonObject rest;              // result with "data" emptied, parsed
};

// raw: a whole answer, {"id":…,"result":{…}}. False when it does not have that shape (the caller then parses it
// whole). The views point into raw.
bool splitListPage(const QByteArray& raw, PageSpans* spans);
// The elements of a JSON array (compact or not) as views into it; false when it is not one well-formed array
// of objects as far as nesting and strings go.
bool splitObjectArray(QByteArrayView array, QList<QByteArrayView>* elements);
