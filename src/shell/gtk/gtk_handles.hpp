#pragma once
// Owning pointers for the GLib, GTK, WebKit and cairo objects the GTK layer holds, each named by the
// function that frees the object.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/handles.hpp"

namespace fennow::shell {

template <class T, auto Free>
using Owned = platform::Handle<T, Free>;

inline void free_strings(GSList* list) noexcept { g_slist_free_full(list, g_free); }
inline void unref_objects(GList* list) noexcept { g_list_free_full(list, g_object_unref); }

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GCharPtr = Owned<char, g_free>;
using GStrvPtr = Owned<gchar*, g_strfreev>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
// A list that owns neither its items nor anything but its links.
using GListLinks = Owned<GList, g_list_free>;
using GStringList = Owned<GSList, free_strings>;
using GObjectList = Owned<GList, unref_objects>;
using CairoSurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using ApplicationInfoPtr = Owned<WebKitApplicationInfo, webkit_application_info_unref>;
using ScriptReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace fennow::shell
