// Placeholder: filled in by the work on the cursor's fields.
