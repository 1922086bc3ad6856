'''The desktop's services that hold off the end of a session, for the session-end hold's tests,
one per mock process: KVX_MOCK_SERVICE picks portal (the default), gnome or kde.

portal: Inhibit hands back one request object, whose Close ends the hold; with the parameter
{"refuse": true} every Inhibit fails, as on a desktop whose portal has no backend for it.
gnome, kde: the call that takes the hold gives a fixed cookie, the one that releases it takes it.'''
import os

import dbus

REQUEST = '/org/freedesktop/portal/desktop/request/1_1/kvx'

# service: bus name, object, interface, [(method, in, out, code)...]
SERVICES = {
    'portal': ('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop', 'org.freedesktop.portal.Inhibit',
               [('Inhibit', 'sua{sv}', 'o', 'ret = dbus.ObjectPath("%s")' % REQUEST)]),
    'gnome': ('org.gnome.SessionManager', '/org/gnome/SessionManager', 'org.gnome.SessionManager',
              [('Inhibit', 'susu', 'u', 'ret = dbus.UInt32(4242)'), ('Uninhibit', 'u', '', '')]),
    'kde': ('org.kde.Solid.PowerManagement', '/org/kde/Solid/PowerManagement/PolicyAgent',
            'org.kde.Solid.PowerManagement.PolicyAgent',
            [('AddInhibition', 'uss', 'u', 'ret = dbus.UInt32(77)'), ('ReleaseInhibition', 'u', '', '')]),
}
KIND = os.environ.get('KVX_MOCK_SERVICE', 'portal')
BUS_NAME, MAIN_OBJ, MAIN_IFACE, METHODS = SERVICES[KIND]
SYSTEM_BUS = False


def load(mock, parameters):
    methods = METHODS
    if KIND == 'portal' and parameters.get('refuse'):
        methods = [('Inhibit', 'sua{sv}', 'o',
                    'raise dbus.exceptions.DBusException("no backend", name="org.freedesktop.portal.Error.Failed")')]
    mock.AddMethods(MAIN_IFACE, methods)
    if KIND == 'portal':
        mock.AddObject(REQUEST, 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')])
