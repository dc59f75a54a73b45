// Owners of the GLib objects that the cabinet library hands out, released on every path.
#pragma once

#include <glib-object.h>

#include <memory>

struct TUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using TGObject = std::unique_ptr<T, TUnref>;

struct TErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct TDateUnref {
  void operator()(GDateTime* date) const { g_date_time_unref(date); }
};
struct TBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
// A list whose items stay their owner's.
struct TListFree {
  void operator()(GSList* list) const { g_slist_free(list); }
};
