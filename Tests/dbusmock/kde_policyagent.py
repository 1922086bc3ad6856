'''KDE's power management policy agent, for the session-end hold's tests: AddInhibition gives
the cookie 77, ReleaseInhibition takes it back.'''
import dbus

BUS_NAME = 'org.kde.Solid.PowerManagement'
MAIN_OBJ = '/org/kde/Solid/PowerManagement/PolicyAgent'
MAIN_IFACE = 'org.kde.Solid.PowerManagement.PolicyAgent'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('AddInhibition', 'uss', 'u', 'ret = dbus.UInt32(77)'),
        ('ReleaseInhibition', 'u', '', ''),
    ])
