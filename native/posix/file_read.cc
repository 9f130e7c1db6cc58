// PENDING: provided when its concern lands.
