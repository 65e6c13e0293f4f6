// Replaced as the window shell lands.
