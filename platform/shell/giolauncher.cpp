// GLib first: its headers name struct members "signals", which Qt's keywords would rewrite (the
// project builds with QT_NO_KEYWORDS, but keep the order anyway).
#include <gio/gio.h>

#include "platform/shell/giolauncher.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <memory>

namespace quill::shell
{

namespace
{

struct Unref {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<class T> using GRef = std::unique_ptr<T, Unref>;

struct AppList {
    GList* list = nullptr;
    ~AppList() { g_list_free_full(list, g_object_unref); }
};

QString Text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

GRef<GFile> FileOf(const QString& path)
{
    return GRef<GFile>(g_file_new_for_path(QFile::encodeName(path).constData()));
}

// The program appId among those the desktop knows (a new reference), or nullptr.
GRef<GAppInfo> FindApp(const QString& appId)
{
    if (appId.isEmpty())
        return nullptr;
    const QByteArray id = appId.toUtf8();
    AppList all { g_app_info_get_all() };
    for (GList* l = all.list; l; l = l->next) {
        auto* app = static_cast<GAppInfo*>(l->data);
        const char* its = g_app_info_get_id(app);
        if (its && id == its)
            return GRef<GAppInfo>(static_cast<GAppInfo*>(g_object_ref(app)));
    }
    return nullptr;
}

bool Launch(GAppInfo* app, GFile* file)
{
    GList files { file, nullptr, nullptr };
    GError* error = nullptr;
    const bool ok = g_app_info_launch(app, &files, nullptr, &error);
    if (error)
        g_error_free(error);
    return ok;
}

} // namespace

QString ContentTypeOf(const QString& path)
{
    GRef<GFile> file = FileOf(path);
    GError* error = nullptr;
    GRef<GFileInfo> info(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &error));
    if (!info) {
        if (error)
            g_error_free(error);
        return {};
    }
    return Text(g_file_info_get_content_type(info.get()));
}

QString DefaultAppFor(const QString& contentType)
{
    if (contentType.isEmpty())
        return {};
    GRef<GAppInfo> app(g_app_info_get_default_for_type(contentType.toUtf8().constData(), FALSE));
    return app ? Text(g_app_info_get_id(app.get())) : QString();
}

OpenResult GioLauncher::openFile(const QString& path)
{
    const QString type = ContentTypeOf(path);
    if (type.isEmpty())
        return OpenResult::Failed;
    GRef<GAppInfo> app(g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
    if (!app)
        return OpenResult::NoAssociation;
    GRef<GFile> file = FileOf(path);
    return Launch(app.get(), file.get()) ? OpenResult::Opened : OpenResult::Failed;
}

QList<AppChoice> GioLauncher::appsFor(const QString& path)
{
    QList<AppChoice> apps;
    QSet<QString> seen;
    const QString type = ContentTypeOf(path);
    if (!type.isEmpty()) {
        AppList forType { g_app_info_get_all_for_type(type.toUtf8().constData()) };
        for (GList* l = forType.list; l; l = l->next) {
            auto* app = static_cast<GAppInfo*>(l->data);
            const QString id = Text(g_app_info_get_id(app));
            if (id.isEmpty() || seen.contains(id))
                continue;
            seen.insert(id);
            apps.append({ id, Text(g_app_info_get_display_name(app)), true });
        }
    }
    // A file whose type no program declares must still be openable with one the user picks.
    AppList all { g_app_info_get_all() };
    QList<AppChoice> others;
    for (GList* l = all.list; l; l = l->next) {
        auto* app = static_cast<GAppInfo*>(l->data);
        const QString id = Text(g_app_info_get_id(app));
        if (id.isEmpty() || seen.contains(id) || !g_app_info_should_show(app))
            continue;
        seen.insert(id);
        others.append({ id, Text(g_app_info_get_display_name(app)), false });
    }
    std::sort(others.begin(), others.end(),
        [](const AppChoice& a, const AppChoice& b) { return a.name.localeAwareCompare(b.name) < 0; });
    apps.append(others);
    return apps;
}

bool GioLauncher::openWith(const QString& appId, const QString& path, bool makeDefault)
{
    GRef<GAppInfo> app = FindApp(appId);
    if (!app)
        return false;
    if (makeDefault) {
        const QString type = ContentTypeOf(path);
        if (!type.isEmpty()) {
            GError* error = nullptr;
            // The program is still started when the association cannot be written.
            if (!g_app_info_set_as_default_for_type(app.get(), type.toUtf8().constData(), &error) && error)
                g_error_free(error);
        }
    }
    GRef<GFile> file = FileOf(path);
    return Launch(app.get(), file.get());
}

} // namespace quill::shell
