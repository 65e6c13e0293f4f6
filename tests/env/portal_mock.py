'''python-dbusmock template: a desktop portal that answers the file chooser's version.

Run:  /usr/bin/python3 -m dbusmock --session -t /path/to/portal_mock.py
'''
import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.FileChooser'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(parameters.get('version', 3))})
