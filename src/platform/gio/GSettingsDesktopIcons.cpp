/*
 * Reads, writes and resets one GSettings key on a worker thread while the caller awaits the
 * result. Each public method hands a job to a pool limited to one thread, so the jobs of one
 * object do not overlap. A job opens its own Key, uses it and destroys it on that same thread, so
 * no GSettings object is shared between threads or outlives its job. The jobs work on copies of
 * the names and the value, not on the members.
 */
#include "platform/gio/GSettingsDesktopIcons.h"
#include "platform/PoolJob.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

// The schema with the key, or null; the caller unrefs it.
GSettingsSchema* schemaWithKey(const QByteArray& id, const QByteArray& key) {
    // GLib ends the process when a GSettings object is made for a missing schema or asked for a
    // missing key, so both are looked up here first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // TRUE also searches the parent sources, where schemas installed system-wide may be found.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.constData(), TRUE);
    if (schema && !g_settings_schema_has_key(schema, key.constData())) {
        g_settings_schema_unref(schema);
        return nullptr;
    }
    return schema;
}

// Only the types the desktops use for these keys; anything else reads as no value.
QVariant toQt(GVariant* value) {
    if (!value)
        return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return QVariant(bool(g_variant_get_boolean(value)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return QVariant(QString::fromUtf8(g_variant_get_string(value, nullptr)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return QVariant(int(g_variant_get_int32(value)));
    return {};
}

// Returns a floating reference, which the caller must sink, or null for a type not listed. The
// match is on the exact type: an unsigned int is refused, not converted.
GVariant* toGLib(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return g_variant_new_boolean(value.toBool());
    case QMetaType::QString:
        return g_variant_new_string(value.toString().toUtf8().constData());
    case QMetaType::Int:
        return g_variant_new_int32(value.toInt());
    default:
        return nullptr;
    }
}

// One key of one schema, opened on the calling thread with a main context of its own, so nothing of it is ever
// dispatched on another thread's loop.
class Key {
public:
    Key(const QString& schema, const QString& key) : m_name(key.toUtf8()), m_context(g_main_context_new()) {
        // Must come before g_settings_new_full(), since a GSettings object takes the thread's
        // default context when it is made.
        g_main_context_push_thread_default(m_context);
        m_schema = schemaWithKey(schema.toUtf8(), m_name);
        // m_key and m_settings stay null here; exists() tests for that, and the destructor skips
        // them.
        if (!m_schema)
            return;
        m_key = g_settings_schema_get_key(m_schema, m_name.constData());
        m_settings = g_settings_new_full(m_schema, nullptr, nullptr);
    }
    // Must run on the thread that ran the constructor, because the context is popped from that
    // thread's own stack. The settings go first, while their context is still in place.
    ~Key() {
        if (m_settings)
            g_object_unref(m_settings);
        if (m_key)
            g_settings_schema_key_unref(m_key);
        if (m_schema)
            g_settings_schema_unref(m_schema);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    // A copy would release the same references and pop the context a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool exists() const { return m_settings != nullptr; }

    DesktopIcons::Reading read() const {
        DesktopIcons::Reading reading;
        if (!exists()) {
            reading.status = DesktopIcons::Reading::Status::Unavailable;
            return reading;
        }
        reading.status = DesktopIcons::Reading::Status::Ok;
        // Null when the user has not set the key; stored is then left alone, and only the
        // effective value is filled in.
        if (GVariant* user = g_settings_get_user_value(m_settings, m_name.constData())) {
            reading.stored = toQt(user);
            g_variant_unref(user);
        }
        // Falls back to the schema's default, so there is a value here even when the user set
        // none.
        GVariant* effective = g_settings_get_value(m_settings, m_name.constData());
        reading.effective = toQt(effective);
        g_variant_unref(effective);
        return reading;
    }

    bool write(const QVariant& value) const {
        if (!exists())
            return false;
        GVariant* written = toGLib(value);
        if (!written)
            return false;
        // Takes full ownership of the floating value. g_settings_set_value() would otherwise
        // consume it, and the unref below would release it once too often.
        g_variant_ref_sink(written);
        // A value of another type or outside the key's range would only be refused with a warning.
        const bool fits = g_variant_is_of_type(written, g_settings_schema_key_get_value_type(m_key)) &&
                          g_settings_schema_key_range_check(m_key, written);
        // For a boolean key, an int 1 fails the type test, the range check is skipped and nothing
        // is set. The call itself returns false when the key is not writable.
        const bool set = fits && g_settings_set_value(m_settings, m_name.constData(), written);
        g_variant_unref(written);
        // GSettings hands writes to its backend asynchronously; this waits until they are
        // processed.
        if (set)
            g_settings_sync();
        return set;
    }

    bool reset() const {
        // g_settings_reset() reports no result, so whether the key can be written is asked
        // beforehand.
        if (!exists() || !g_settings_is_writable(m_settings, m_name.constData()))
            return false;
        g_settings_reset(m_settings, m_name.constData());
        g_settings_sync();
        return true;
    }

private:
    QByteArray m_name;
    GMainContext* m_context;
    GSettingsSchema* m_schema = nullptr;
    GSettingsSchemaKey* m_key = nullptr;
    GSettings* m_settings = nullptr;
};

} // namespace

GSettingsDesktopIcons::GSettingsDesktopIcons(QString schema, QString key, Desktop desktop)
    : m_schema(std::move(schema)), m_key(std::move(key)), m_desktop(desktop) {
    // One thread, so a read queued after a write does not run beside it.
    m_queue.setMaxThreadCount(1);
}

GSettingsDesktopIcons::~GSettingsDesktopIcons() {
    // Blocks the destroying thread until the queued jobs have ended.
    m_queue.waitForDone();
}

QCoro::Task<DesktopIcons::Reading> GSettingsDesktopIcons::read() {
    // The temporary Key lives until the end of this statement, so it is opened and closed within
    // the job.
    PoolJob<Reading> job(m_queue, [schema = m_schema, key = m_key] { return Key(schema, key).read(); });
    const Reading reading = co_await job;
    co_return reading;
}

QCoro::Task<bool> GSettingsDesktopIcons::write(QVariant value) {
    PoolJob<bool> job(m_queue,
                      [schema = m_schema, key = m_key, value] { return Key(schema, key).write(value); });
    const bool written = co_await job;
    co_return written;
}

QCoro::Task<bool> GSettingsDesktopIcons::restore(std::optional<QVariant> stored) {
    PoolJob<bool> job(m_queue, [schema = m_schema, key = m_key, stored] {
        // One Key serves either branch; an empty optional means the user had no value, so the key
        // goes back to its default.
        const Key opened(schema, key);
        return stored ? opened.write(*stored) : opened.reset();
    });
    const bool restored = co_await job;
    co_return restored;
}
