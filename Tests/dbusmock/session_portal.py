'''The desktop portal's Inhibit, for the session-end hold's tests: Inhibit hands back one
request object, whose Close ends the hold. With the parameter {"refuse": true} every Inhibit
fails, as on a desktop whose portal has no backend for it.'''
import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False
REQUEST = '/org/freedesktop/portal/desktop/request/1_1/kvx'


def load(mock, parameters):
    if parameters.get('refuse'):
        code = 'raise dbus.exceptions.DBusException("no backend", name="org.freedesktop.portal.Error.Failed")'
    else:
        code = 'ret = dbus.ObjectPath("%s")' % REQUEST
    mock.AddMethods(MAIN_IFACE, [('Inhibit', 'sua{sv}', 'o', code)])
    mock.AddObject(REQUEST, 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')])
