'''GNOME's session manager, for the session-end hold's tests: Inhibit gives the cookie 4242,
Uninhibit takes it back.'''
import dbus

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'susu', 'u', 'ret = dbus.UInt32(4242)'),
        ('Uninhibit', 'u', '', ''),
    ])
