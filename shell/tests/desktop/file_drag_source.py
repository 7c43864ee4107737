"""A second X client for the GTK suites: a small window at the top left whose
label drags the files named on the command line as a file list, the way a
file manager does. The suite drags from it with xdotool."""
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GObject, Gtk  # noqa: E402


def on_activate(app):
    window = Gtk.ApplicationWindow(application=app, title="drag source")
    window.set_default_size(120, 120)
    label = Gtk.Label(label="files")
    label.set_size_request(120, 120)
    source = Gtk.DragSource(actions=Gdk.DragAction.COPY)
    files = [Gio.File.new_for_path(p) for p in sys.argv[1:]]
    value = GObject.Value(Gdk.FileList, Gdk.FileList.new_from_array(files))
    source.set_content(Gdk.ContentProvider.new_for_value(value))
    label.add_controller(source)
    window.set_child(label)
    window.present()
    print("ready", flush=True)


app = Gtk.Application(application_id="org.example.VarnokeDragSource", flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", on_activate)
app.run([sys.argv[0]])
