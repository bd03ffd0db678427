"""Unused by the test worker; present because an approval pins seven files."""
