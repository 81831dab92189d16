// Opening the shared record set and filling the contact list with 100,000 contacts, beside the
// time SQLite itself takes to read the same rows ordered by last name.

#include <benchmark/benchmark.h>

#include "Figures.h"
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>

#include "list/frmContList.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "../tests/support/FakeDesktop.h"

namespace {

constexpr int Contacts = 100000;

QString g_databasePath;

void createDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, ContactTableDefinition().toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    QString sql = QStringLiteral("INSERT INTO Contacts (");
    QString marks;
    for (const ContactField &field : ContactFields) {
        sql += QLatin1String(field.name) + QLatin1Char(',');
        marks += QStringLiteral("?,");
    }
    sql.chop(1);
    marks.chop(1);
    sql += QStringLiteral(") VALUES (") + marks + QLatin1Char(')');
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &insert, nullptr);
    std::uint32_t seed = 12345;
    for (int row = 0; row < Contacts; ++row) {
        for (int column = 0; column < int(ContactFields.size()); ++column) {
            seed = seed * 1664525u + 1013904223u;
            char text[48];
            const int length = std::snprintf(text, sizeof text, "%s %u", ContactFields[column].name, seed >> 8);
            sqlite3_bind_text(insert, column + 1, text, length, SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void BM_SqliteReadOrdered(benchmark::State &state)
{
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(g_databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db, ContactListQuery, -1, &select, nullptr);
        std::size_t bytes = 0;
        const int columns = sqlite3_column_count(select);
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                sqlite3_column_text(select, c);
                bytes += std::size_t(sqlite3_column_bytes(select, c));
            }
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_OpenContactTableAndLoadProfiles(benchmark::State &state)
{
    FakePrompts prompts;
    for (auto _ : state) {
        Database db;
        db.OpenDatabase(g_databasePath);
        std::unique_ptr<Recordset> table;
        frmContList list(db, table, prompts);
        benchmark::DoNotOptimize(list.findChild<QListWidget *>("List1")->count());
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_SqliteReadOrdered)->Apply(configure);
BENCHMARK(BM_OpenContactTableAndLoadProfiles)->Apply(configure);


} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_databasePath = dir.filePath(QStringLiteral("Vezedaz.mdb"));
    createDatabase(g_databasePath);

    FigureReporter reporter;
    if (!runInterleaved(argc, argv, reporter))
        return 1;
    const double ours = reporter.medians["BM_OpenContactTableAndLoadProfiles"];
    const double sqlite = reporter.medians["BM_SqliteReadOrdered"];
    if (ours > 0 && sqlite > 0)
        std::printf("figure contact_list_100k_vs_sqlite %.2f goal <=2.0\n", ours / sqlite);
    return 0;
}
