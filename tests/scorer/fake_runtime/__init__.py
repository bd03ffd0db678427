"""A misbehaving scorer worker for the host tests."""
