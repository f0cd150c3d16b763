// save record
